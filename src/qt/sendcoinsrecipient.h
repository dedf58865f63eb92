// One payment as the send page, payment links and the wallet model exchange it.
#ifndef QUARNEL_QT_SENDCOINSRECIPIENT_H
#define QUARNEL_QT_SENDCOINSRECIPIENT_H

#include <QString>

struct SendCoinsRecipient {
    QString address;
    // The address-book label to set for the address.
    QString label;
    // Base units.
    qint64 amount = 0;
    // Free text that the payment carries in an extra output.
    QString payInfo;
};

#endif
