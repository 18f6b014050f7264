#pragma once

#include "rtc/DataChannel.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>

namespace kivo::bench {

// Sends `messages` with the product's flow control: above the high-water mark it waits
// until the channel drained below the low-water mark. False when a send is refused or the
// channel goes away.
QCoro::Task<bool> sendRaw(QPointer<rtc::DataChannel> channel, QList<QByteArray> messages,
                          bool binary);

} // namespace kivo::bench
