/*
 * Each posted event is queued on qApp and runs later, from the event loop of the thread qApp lives
 * in.
 */
#include "QtCommEventSink.h"

#include <QCoreApplication>
#include <QMetaObject>

void QtCommEventSink::Post(std::function<void()> event) {
    QMetaObject::invokeMethod(qApp, std::move(event), Qt::QueuedConnection);
}
