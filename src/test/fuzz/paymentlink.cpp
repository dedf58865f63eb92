// "quarnel:" payment links as the desktop program takes them from its command line, the
// desktop's file-open events and other instances: the link parser of the send page, fed
// both the text itself and the text as it arrives over the single-instance socket (a
// QDataStream string of the Qt 4.0 format). A link that parses gives an amount within
// what the amount parser can produce.
#include "test/fuzz/fuzz.h"

#include "guiutil.h"
#include "sendcoinsrecipient.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QUrl>

namespace {

void Parse(const QString& strLink)
{
    SendCoinsRecipient recipient;
    if (GUIUtil::parseTovisanURI(strLink, &recipient))
        FUZZ_CHECK(recipient.amount >= 0);
    (void)GUIUtil::parseTovisanURI(QUrl(strLink, QUrl::TolerantMode), nullptr);
}

} // namespace

FUZZ_TARGET(paymentlink)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), (int)size);
    Parse(QString::fromUtf8(bytes));
    Parse(QString::fromLatin1(bytes));

    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_0);
    QString strReceived;
    stream >> strReceived;
    if (stream.status() == QDataStream::Ok)
        Parse(strReceived);
}
