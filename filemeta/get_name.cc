// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
#include "get_name.h"

#include <cstdlib>
#include <cstring>

extern "C" char *get_name(const char *name)
{
  if (std::strchr(name, '.') != nullptr)
    return strdup(name);

  const size_t name_len = std::strlen(name);
  const size_t ns_len = std::strlen(DEFAULT_NAMESPACE);
  // namespace, dot, the whole name and its terminating NUL
  char *qualified = static_cast<char *>(std::malloc(name_len + ns_len + 2));
  if (qualified == nullptr)
    return nullptr;
  std::memcpy(qualified, DEFAULT_NAMESPACE, ns_len);
  qualified[ns_len] = '.';
  std::memcpy(qualified + ns_len + 1, name, name_len + 1);
  return qualified;
}
