// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Answers of the lookup written as address literals, for the tests of the
// lookup and of the records.
#pragma once

#include <arpa/inet.h>

#include "records.h"

inline host_answer v4(const char *text)
{
  host_answer a = {AF_INET, 0, {}};
  inet_pton(AF_INET, text, a.addr);
  return a;
}

inline host_answer v6(const char *text, uint32_t scope = 0)
{
  host_answer a = {AF_INET6, scope, {}};
  inet_pton(AF_INET6, text, a.addr);
  return a;
}

inline answer_set set_of(host_answer d4, host_answer d6, host_answer g4 = {}, host_answer g6 = {})
{
  answer_set s = {};
  s.slot[ANSWER_DST4] = d4;
  s.slot[ANSWER_DST6] = d6;
  s.slot[ANSWER_GW4] = g4;
  s.slot[ANSWER_GW6] = g6;
  return s;
}
