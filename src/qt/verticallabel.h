// A label whose text runs from the bottom edge upwards, its baseline on the vertical
// centre line. Alignment, margins, rich text and the palette are not used.
#ifndef QUARNEL_QT_VERTICALLABEL_H
#define QUARNEL_QT_VERTICALLABEL_H

#include <QLabel>

class VerticalLabel : public QLabel
{
    Q_OBJECT

public:
    explicit VerticalLabel(QWidget* parent = nullptr);
    explicit VerticalLabel(const QString& text, QWidget* parent = nullptr);

    // The label's own hints, turned on their side.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

#endif
