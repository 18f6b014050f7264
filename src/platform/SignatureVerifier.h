#pragma once

#include <QString>

#include <QCoroTask>

namespace kivo::platform {

// Whether a file carries a valid Authenticode signature whose certificate chain ends at an
// anchor the system trusts. Anything that cannot be decided (a missing tool, a crash, a
// time-out, an unreadable file) counts as not verified.
class SignatureVerifier {
public:
    virtual ~SignatureVerifier() = default;
    virtual QCoro::Task<bool> verify(QString path) = 0;
};

// The backend of this operating system: WinVerifyTrust on Windows, osslsigncode against the
// system's CA bundle on Linux.
SignatureVerifier& systemSignatureVerifier();
// Tests: a CA file to trust instead of the system's bundle (empty: the system's again).
void setSignatureAnchorsForTesting(const QString& caFile);

} // namespace kivo::platform
