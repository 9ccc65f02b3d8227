// A value or one English error text: the form of every updater step. Callers pass the text on unchanged.
#pragma once

#include "qor/base/result.h"

namespace qor::updater {

template <class T>
using TextResult = Result<T>;

}  // namespace qor::updater
