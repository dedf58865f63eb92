/*
 * Checks three small widgets through their public interface: a line edit that marks bad input by
 * its style sheet, a combo box addressed by item data, and a label drawn turned. Each slot builds
 * its own widget, so no state passes between the tests and their order doesn't matter. The drawing
 * test renders into an image and measures where the dark pixels lie, instead of comparing with a
 * stored picture.
 */
#include "test_util.h"

#include "qvalidatedlineedit.h"
#include "qvaluecombobox.h"
#include "verticallabel.h"

#include <QFocusEvent>
#include <QImage>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>

namespace {

const QString INVALID_STYLE = QStringLiteral("background:#FF8080");

// Columns and rows of the image that hold a dark pixel.
struct InkBounds {
    // -1 means no dark pixel was found; otherwise the bounds are inclusive pixel indexes.
    int left = -1, right = -1, top = -1, bottom = -1;
};

InkBounds FindInk(const QImage& image)
{
    InkBounds bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) >= 128)
                continue;
            // The test for a negative value lets the first dark pixel set the bound, since no x is
            // below -1.
            if (bounds.left < 0 || x < bounds.left) bounds.left = x;
            if (x > bounds.right) bounds.right = x;
            if (bounds.top < 0 || y < bounds.top) bounds.top = y;
            if (y > bounds.bottom) bounds.bottom = y;
        }
    }
    return bounds;
}

class WidgetsTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineEditMarksInvalidOnce()
    {
        QValidatedLineEdit edit(nullptr);
        QVERIFY(edit.styleSheet().isEmpty());
        edit.setValid(false);
        QCOMPARE(edit.styleSheet(), INVALID_STYLE);
        // A second mark is no change: a style set meanwhile stays.
        edit.setStyleSheet("color: blue;");
        edit.setValid(false);
        QCOMPARE(edit.styleSheet(), QString("color: blue;"));
        edit.setValid(true);
        QVERIFY(edit.styleSheet().isEmpty());
        // Valid on a valid box leaves the caller's style alone.
        edit.setStyleSheet("color: blue;");
        edit.setValid(true);
        QCOMPARE(edit.styleSheet(), QString("color: blue;"));
    }

    void lineEditTouchedBecomesValid()
    {
        QValidatedLineEdit edit(nullptr);
        edit.setValid(false);
        QTest::keyClick(&edit, Qt::Key_A);
        QCOMPARE(edit.text(), QString("a"));
        QVERIFY(edit.styleSheet().isEmpty());

        // The key press has cleared the mark, so it is set again before each further way of
        // touching the box.
        edit.setValid(false);
        edit.clear();
        QVERIFY(edit.text().isEmpty());
        QVERIFY(edit.styleSheet().isEmpty());

        edit.setText("abc");
        edit.setValid(false);
        // Sending the event directly spares the test from showing the window and getting real
        // focus.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(&edit, &focusIn);
        QVERIFY(edit.styleSheet().isEmpty());
        QCOMPARE(edit.text(), QString("abc"));
    }

    void comboBoxValue()
    {
        QValueComboBox box(nullptr);
        // The user property is the one Qt's item delegates and data mappers read and write by
        // default.
        QCOMPARE(QString(box.metaObject()->userProperty().name()), QString("value"));
        QVERIFY(qobject_cast<QStyledItemDelegate*>(box.itemDelegate()));
        // The spy must exist before the first item is added, or that item's signal would go
        // uncounted.
        QSignalSpy spy(&box, SIGNAL(valueChanged()));
        box.addItem("first", QString("abc"));
        box.addItem("second", QString("ABC"));
        box.addItem("third", 3);
        QCOMPARE(spy.count(), 1); // the first item became current
        QCOMPARE(box.value(), QVariant(QString("abc")));

        // Case-sensitive: the second item, not the first.
        box.setValue(QString("ABC"));
        QCOMPARE(box.currentIndex(), 1);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(box.property("value"), QVariant(QString("ABC")));

        box.setCurrentIndex(2);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(box.value(), QVariant(3));

        // No item carries the value: blank, and announced once.
        box.setValue(QString("nothing"));
        QCOMPARE(box.currentIndex(), -1);
        QVERIFY(!box.value().isValid());
        QCOMPARE(spy.count(), 4);
        box.setValue(QString("nothing else"));
        QCOMPARE(spy.count(), 4);

        // From here values are matched against the item text instead of the user data, so "second"
        // finds row 1.
        box.setRole(Qt::DisplayRole);
        box.setValue(QString("second"));
        QCOMPARE(box.currentIndex(), 1);
        QCOMPARE(box.value(), QVariant(QString("second")));
    }

    void verticalLabelHints()
    {
        QLabel plain("Public key");
        VerticalLabel label("Public key");
        // Transposing swaps width and height: a plain hint of 70 by 14 must become 14 by 70.
        QCOMPARE(label.sizeHint(), plain.sizeHint().transposed());
        QCOMPARE(label.minimumSizeHint(), plain.minimumSizeHint().transposed());
    }

    void verticalLabelDrawsUpwardsOnCentreLine()
    {
        VerticalLabel label("HHHH");
        // An odd width gives a true middle column: 0 to 100 has its centre at 50.
        label.resize(101, 200);
        QImage image(label.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, which could count as ink without this fill.
        image.fill(Qt::white);
        label.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        const InkBounds ink = FindInk(image);
        // Fails on a blank image, where the bound is still -1.
        QVERIFY(ink.right >= 0);
        // "H" sits on its baseline: after the turn its feet are the right edge of the ink,
        // which ends at the line x = 50.
        QVERIFY2(ink.right == 49 || ink.right == 50, qPrintable(QString::number(ink.right)));
        // The text starts at the bottom edge and runs upwards.
        QVERIFY2(ink.bottom >= 190, qPrintable(QString::number(ink.bottom)));
        // The ink must be over twice as tall as wide: with left 40 and bottom 195, top must be
        // below 175.
        QVERIFY(ink.top < ink.bottom - 2 * (50 - ink.left));
    }
};

} // namespace

QUARNEL_QT_TEST_SUITE(Widgets, WidgetsTests);
#include "widgets_tests.moc"
