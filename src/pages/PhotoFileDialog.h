#pragma once

#include "account/AuthStore.h"

namespace kivo {

// The file-open dialog for a profile photo: one image file.
class PhotoFileDialog : public ProfilePhotoPicker {
public:
    QCoro::Task<std::optional<QString>> pickImageFile() override;
};

} // namespace kivo
