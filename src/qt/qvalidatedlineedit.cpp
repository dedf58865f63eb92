/*
 * Swaps the style sheet when the state changes; typing, focus and clear all lead to
 * setValid(true), so the red background appears only through a call of setValid(false).
 */
#include "qvalidatedlineedit.h"

#include "guiconstants.h"

QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent), valid(true)
{
    connect(this, SIGNAL(textChanged(QString)), this, SLOT(markValid()));
}

void QValidatedLineEdit::setValid(bool valid)
{
    if (valid == this->valid)
        return;
    if (valid)
        setStyleSheet(QString());
    else
        setStyleSheet(STYLE_INVALID);
    this->valid = valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* evt)
{
    setValid(true);
    QLineEdit::focusInEvent(evt);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::clear()
{
    setValid(true);
    QLineEdit::clear();
}
