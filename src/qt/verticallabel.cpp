#include "verticallabel.h"

#include <QPainter>

VerticalLabel::VerticalLabel(QWidget* parent) : QLabel(parent)
{
}

VerticalLabel::VerticalLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
}

QSize VerticalLabel::sizeHint() const
{
    return QLabel::sizeHint().transposed();
}

QSize VerticalLabel::minimumSizeHint() const
{
    return QLabel::minimumSizeHint().transposed();
}

void VerticalLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::Dense1Pattern);
    // The middle of the bottom edge becomes the origin; turned by 270 degrees the text
    // reads upwards from there.
    painter.translate(width() / 2, height());
    painter.rotate(270);
    painter.drawText(0, 0, text());
}
