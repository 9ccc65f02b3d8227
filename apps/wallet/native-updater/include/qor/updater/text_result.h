// A value or one English error text: the form of every updater step. Callers pass the text on unchanged.
#pragma once

#include <string>

#include "qor/platform/result.h"

namespace qor::updater {

template <class T>
using TextResult = platform::Result<T, std::string>;

using platform::fail;

}  // namespace qor::updater
