#pragma once

#include <QTemporaryDir>

namespace kivo::test {

// A throw-away preferences file and key folder for one test; the process-wide caches and
// token are reset on creation and on destruction.
class TempProfile {
public:
    TempProfile();
    ~TempProfile();
    QString dir() const { return m_dir.path(); }
    QString preferencesFile() const;

private:
    QTemporaryDir m_dir;
};

} // namespace kivo::test
