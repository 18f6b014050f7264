#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kivo::bench {

// One side of a file-transfer session in a process of its own: the host page's controller
// ("host") or a viewer view ("viewer"), with offers accepted at once into `folder`. It
// writes JSON events on stdout and takes JSON commands on stdin, one a line:
//   {"cmd":"send","path":..}            the product's "Dosya Gonder" with this file picked
//   {"cmd":"floor-send","path":..,"binary":b}
//                                       the same file's wire texts (or its raw pieces),
//                                       built first, straight onto the "files" channel
//   {"cmd":"floor-receive","messages":n}
//                                       counts the next n messages instead of reading them
//   {"cmd":"rss-mark"} / {"cmd":"rss-report"}
//                                       samples VmRSS every 100 ms from the mark; the
//                                       report gives the highest rise over the mark
struct TransferRoleOptions {
    bool host = false;
    QString apiUrl;
    QString code; // viewer only
    QString password;
    QString folder;
};
int runTransferRole(const TransferRoleOptions& options);

struct TransferOptions {
    QString program; // this benchmark's executable, started with --role
    QString apiUrl;
    // Each size is sent both ways through the product; the largest also as the floor.
    QList<qint64> sizes;
};

// The transfer figure: MiB/s of the product and the floor each way, their ratio, the
// SHA-256 check and each side's RSS rise per size.
QJsonObject runTransfer(const TransferOptions& options);

} // namespace kivo::bench
