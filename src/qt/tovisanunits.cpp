/*
 * Converts amounts to text and back by moving decimal digits, without floating point, so nothing
 * is rounded. format splits the magnitude by the unit's factor and writes the remainder over the
 * unit's decimals; parse goes the other way by dropping the point and padding with zeros. Both
 * turn away unknown units through valid, while the lookup functions fall back to their default
 * branches. The model part serves the unit list taken at construction, one row for each unit.
 */
#include "tovisanunits.h"

TovisanUnits::TovisanUnits(QObject* parent) : QAbstractListModel(parent), unitlist(availableUnits())
{
}

QList<TovisanUnits::Unit> TovisanUnits::availableUnits()
{
    return {QNL, mQNL, uQNL};
}

bool TovisanUnits::valid(int unit)
{
    switch (unit) {
    case QNL:
    case mQNL:
    case uQNL:
        return true;
    default:
        return false;
    }
}

QString TovisanUnits::name(int unit)
{
    switch (unit) {
    case QNL: return QStringLiteral("QNL");
    case mQNL: return QStringLiteral("mQNL");
    // The mu is given by its code point, so the text does not depend on the encoding of the source
    // file.
    case uQNL: return QString(QChar(0x03BC)) + QStringLiteral("QNL");
    default: return QStringLiteral("???");
    }
}

QString TovisanUnits::description(int unit)
{
    switch (unit) {
    case QNL: return QStringLiteral("Quarnels");
    case mQNL: return QStringLiteral("Milli-Quarnels (1 / 1,000)");
    case uQNL: return QStringLiteral("Micro-Quarnels (1 / 1,000,000)");
    default: return QStringLiteral("???");
    }
}

// For a valid unit this is ten to the power of decimals(unit), 100000 and 5 for mQNL. format uses
// both and parse only the decimals, so changing one alone would break the round trip.
qint64 TovisanUnits::factor(int unit)
{
    switch (unit) {
    case mQNL: return 100000;
    case uQNL: return 100;
    default: return 100000000;
    }
}

int TovisanUnits::decimals(int unit)
{
    switch (unit) {
    case QNL: return 8;
    case mQNL: return 5;
    case uQNL: return 2;
    default: return 0;
    }
}

// With decimals this makes 16 digits in each valid unit (8 + 8, 11 + 5, 14 + 2), below the 18
// characters parse accepts.
int TovisanUnits::amountDigits(int unit)
{
    switch (unit) {
    case QNL: return 8;
    case mQNL: return 11;
    case uQNL: return 14;
    default: return 0;
    }
}

QString TovisanUnits::format(int unit, qint64 n, bool fPlus)
{
    if (!valid(unit))
        return QString();
    const quint64 nCoin = factor(unit);
    const int nDecimals = decimals(unit);
    // Unsigned, so that the most negative amount has a magnitude too.
    const quint64 nAbs = n < 0 ? 0 - quint64(n) : quint64(n);
    // For -5000000 in QNL the whole part is 0 and the fraction 5000000, which ends up as -0.05.
    quint64 nWhole = nAbs / nCoin;
    quint64 nFraction = nAbs % nCoin;

    // Sign, at most 20 whole digits, the point and at most 8 fraction digits.
    char buf[32];
    int nLen = 0;
    if (n < 0)
        buf[nLen++] = '-';
    else if (n > 0 && fPlus)
        buf[nLen++] = '+';
    char digits[20];
    int nDigits = 0;
    // Digits come out lowest first and are copied in reverse below; testing at the end gives a
    // zero whole part its single 0.
    do {
        digits[nDigits++] = char('0' + nWhole % 10);
        nWhole /= 10;
    } while (nWhole != 0);
    while (nDigits > 0)
        buf[nLen++] = digits[--nDigits];
    buf[nLen++] = '.';
    // Filled from the right over the full width, so leading zeros survive: 5000000 becomes
    // 05000000, then is cut to 05.
    for (int i = nDecimals - 1; i >= 0; --i) {
        buf[nLen + i] = char('0' + nFraction % 10);
        nFraction /= 10;
    }
    int nKeep = nDecimals;
    while (nKeep > 2 && buf[nLen + nKeep - 1] == '0')
        --nKeep;
    nLen += nKeep;
    return QString::fromLatin1(buf, nLen);
}

QString TovisanUnits::formatWithUnit(int unit, qint64 amount, bool plussign)
{
    return format(unit, amount, plussign) + QLatin1Char(' ') + name(unit);
}

bool TovisanUnits::parse(int unit, const QString& value, qint64* val_out)
{
    if (!valid(unit) || value.isEmpty())
        return false;
    const int nDecimals = decimals(unit);
    const int nPoint = value.indexOf(QLatin1Char('.'));
    int nWhole = value.size();
    int nFraction = 0;
    if (nPoint >= 0) {
        if (value.indexOf(QLatin1Char('.'), nPoint + 1) >= 0)
            return false;
        nWhole = nPoint;
        nFraction = value.size() - nPoint - 1;
    }
    if (nFraction > nDecimals)
        return false;
    // Checked before the conversion, so a 64-bit overflow cannot happen.
    const int nLen = nWhole + nDecimals;
    // A sign counts among these characters too. Eighteen nines still fit a signed 64-bit number.
    if (nLen > 18)
        return false;

    QChar buf[18];
    const QChar* pText = value.constData();
    int i = 0;
    for (int j = 0; j < nWhole; ++j)
        buf[i++] = pText[j];
    for (int j = 0; j < nFraction; ++j)
        buf[i++] = pText[nPoint + 1 + j];
    // The padding does the scaling: 1.5 in mQNL becomes 150000.
    while (i < nLen)
        buf[i++] = QLatin1Char('0');

    bool ok = false;
    // fromRawData borrows buf instead of copying it, so the string must not outlive this function.
    // Letters are first noticed here, through ok.
    const qint64 retvalue = QString::fromRawData(buf, nLen).toLongLong(&ok, 10);
    if (val_out)
        *val_out = retvalue;
    return ok;
}

int TovisanUnits::rowCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return unitlist.size();
}

QVariant TovisanUnits::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= unitlist.size())
        return QVariant();
    const Unit unit = unitlist.at(row);
    switch (role) {
    case Qt::EditRole:
    case Qt::DisplayRole:
        return QVariant(name(unit));
    case Qt::ToolTipRole:
        return QVariant(description(unit));
    case UnitRole:
        return QVariant(static_cast<int>(unit));
    }
    return QVariant();
}
