// Our texts are UTF-8 std::strings; Qt's are UTF-16. One conversion for every view.
#pragma once

#include <QString>

#include <string_view>

namespace velta {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace velta
