#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace kivo {

// A dialog that cannot be dismissed by the user and is closed by its owner alone.
class ProgressDialogHandle {
public:
    virtual ~ProgressDialogHandle() = default;
    // Closes exactly this dialog, whatever lies above it; does nothing the second time.
    virtual void close() = 0;
};

// Answers of the offer and required-update dialogs.
enum class UpdateChoice { None, Decline, Install, DownloadPage };

// The dialogs of the updater and the installer download, behind an interface so that tests
// answer them without clicks. Every call takes the context the check found (the
// navigator): a null context, or one that has gone, shows nothing.
class UpdateDialogs {
public:
    virtual ~UpdateDialogs() = default;

    // "Güncelleme kontrol ediliyor..." / "Kurulum dosyası indiriliyor...": modal, not
    // closed by a tap outside or Escape.
    virtual std::unique_ptr<ProgressDialogHandle> openCheckProgress(QObject* context) = 0;
    virtual std::unique_ptr<ProgressDialogHandle> openDownloadProgress(QObject* context) = 0;
    // The "Güncelleme" information with `message`; returns at once.
    virtual void showUpdateInfo(QObject* context, const QString& message) = 0;
    // "Yeni sürüm var": Decline ("Hayır"), DownloadPage ("Sadece indirme sayfası"),
    // Install ("Evet, güncelle"); None when it went without an answer.
    virtual QCoro::Task<UpdateChoice> offerUpdate(QObject* context, QString current, QString latest,
                                                  bool silent) = 0;
    // "Zorunlu güncelleme": DownloadPage or Install; None only when the context went away.
    virtual QCoro::Task<UpdateChoice> requiredUpdate(QObject* context, QString current,
                                                     QString required) = 0;
    // "Zorunlu güncelleme" without an installer: true when "Uygulamayı kapat" was pressed,
    // false when the context went away first.
    virtual QCoro::Task<bool> missingInstaller(QObject* context, QString current,
                                               QString required) = 0;
};

} // namespace kivo
