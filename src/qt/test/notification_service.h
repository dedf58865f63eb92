// What the tests' stand-in desktop notification services share: the service's bus name,
// object path and the introspection data of its one method, Notify.
#ifndef QUARNEL_QT_TEST_NOTIFICATION_SERVICE_H
#define QUARNEL_QT_TEST_NOTIFICATION_SERVICE_H

#include <QString>

namespace QuarnelQtTest {

const char* const NOTIFICATION_SERVICE = "org.freedesktop.Notifications";
const char* const NOTIFICATION_PATH = "/org/freedesktop/Notifications";

inline QString NotificationIntrospection()
{
    return "<interface name=\"org.freedesktop.Notifications\"><method name=\"Notify\">"
           "<arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
           "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
           "<arg type=\"s\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
           "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
           "<arg type=\"u\" direction=\"out\"/></method></interface>";
}

} // namespace QuarnelQtTest

#endif
