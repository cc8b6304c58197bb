// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Seeded Adler-32: the sum may start from 0 (the 0-seeded value) or from 1 (the
// standard value). Bits 16-31 hold sum B, bits 0-15 sum A, both modulo 65521.
#pragma once

#include <cstddef>
#include <cstdint>

// Running update: the value after `len` more bytes. Feeding the bytes in any
// number of pieces gives the same value. `data` may be null only when `len` is 0.
uint32_t adler32_update(uint32_t value, const unsigned char *data, size_t len);

// The 1-seeded value of some bytes, from their 0-seeded value and their count.
// Only bits 0-31 of `value0` are read; `count`, never negative, is used in full (never cut
// to 32 bits).
unsigned long convert_0_adler32_to_1_adler32(unsigned long value0, int64_t count);
