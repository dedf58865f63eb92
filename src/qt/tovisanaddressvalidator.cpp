/*
 * Filters an input box's text in two passes: characters dragged in by a paste are dropped first,
 * then what is left is judged against the Base58 alphabet. The order matters, since a trailing
 * space from the clipboard would otherwise make a good address Invalid.
 */
#include "tovisanaddressvalidator.h"

namespace {

bool IsPasteDebris(QChar ch)
{
    return ch.isSpace() || ch == QChar(0x200B) || ch == QChar(0xFEFF);
}

// Digits and ASCII letters except 0, I, O and l.
bool IsBase58Char(ushort ch)
{
    if (ch >= '1' && ch <= '9')
        return true;
    if (ch >= 'A' && ch <= 'Z')
        return ch != 'I' && ch != 'O';
    if (ch >= 'a' && ch <= 'z')
        return ch != 'l';
    return false;
}

} // namespace

TovisanAddressValidator::TovisanAddressValidator(QObject* parent) : QValidator(parent)
{
}

QValidator::State TovisanAddressValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    // Remove in place, keeping the order of everything else.
    const int nSize = input.size();
    int nKept = 0;
    for (int i = 0; i < nSize; ++i) {
        if (!IsPasteDebris(input.at(i)))
            ++nKept;
    }
    // The string is rebuilt only when the count shows that something has to go.
    if (nKept != nSize) {
        QString cleaned;
        cleaned.reserve(nKept);
        for (int i = 0; i < nSize; ++i) {
            const QChar ch = input.at(i);
            if (!IsPasteDebris(ch))
                cleaned.append(ch);
        }
        input = cleaned;
    }

    if (input.isEmpty())
        return QValidator::Intermediate;
    // One foreign character turns the whole text down: "1A0" is Invalid because of the 0.
    for (const QChar ch : qAsConst(input)) {
        if (!IsBase58Char(ch.unicode()))
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}
