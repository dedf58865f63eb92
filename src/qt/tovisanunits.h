// The display units of the desktop program: the one place where amounts (signed 64-bit
// counts of base units) become text and text becomes amounts, never through the locale's
// number format. Also a small list model of the units for the unit drop-down boxes.
// The static functions keep no state and may be called from any thread.
#ifndef QUARNEL_QT_TOVISANUNITS_H
#define QUARNEL_QT_TOVISANUNITS_H

#include <QAbstractListModel>
#include <QList>
#include <QString>

class TovisanUnits : public QAbstractListModel
{
    Q_OBJECT

public:
    // Stored in settings and passed around as int: the numbers must not change.
    enum Unit {
        QNL = 0,
        mQNL = 1,
        uQNL = 2
    };

    // The unit as an int under this role; the name under the display and edit roles and
    // the description as the tool tip.
    enum RoleIndex {
        UnitRole = Qt::UserRole
    };

    explicit TovisanUnits(QObject* parent);

    // QNL, mQNL, uQNL in that order.
    static QList<Unit> availableUnits();
    static bool valid(int unit);
    // "QNL", "mQNL", "μQNL"; "???" for an invalid unit.
    static QString name(int unit);
    static QString description(int unit);
    // Base units per display unit; an invalid unit counts as whole coins.
    static qint64 factor(int unit);
    // Digits after the point the unit expresses exactly (0 for an invalid unit).
    static int decimals(int unit);
    // Digits before the point an amount field of the unit admits (0 for an invalid unit).
    static int amountDigits(int unit);

    // "1.50", "-0.05", "+0.05" (plus sign only when asked for and the amount is positive);
    // the fraction keeps at least two digits. Empty for an invalid unit.
    static QString format(int unit, qint64 amount, bool plussign = false);
    // format, a space and the unit's name.
    static QString formatWithUnit(int unit, qint64 amount, bool plussign = false);
    // Decimal text with at most one point and at most the unit's decimals into base
    // units. False for an invalid unit, an empty text, too many decimals, more than 18
    // characters of digits, or text that is no number; val_out is written whenever the
    // text got as far as the conversion (0 when that failed).
    static bool parse(int unit, const QString& value, qint64* val_out);

    int rowCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TovisanUnits::Unit> unitlist;
};

#endif
