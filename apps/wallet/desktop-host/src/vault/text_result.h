// A value or one error text: the form of every vault and backup step. The text reaches the page unchanged.
#pragma once

#include <string>

#include "qor/platform/result.h"

namespace qor::vault {

template <class T>
using TextResult = platform::Result<T, std::string>;

using platform::fail;

}  // namespace qor::vault
