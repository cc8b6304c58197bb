// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The system calls the helper may still make once its names are resolved.
#pragma once

// Loads a seccomp filter that ends the process (SIGSYS) on every system call
// but those the kernel requests, the lines on standard error and the end of
// the process need. Returns 0, or 3 when the filter could not be loaded.
int install_request_filter();

// What the commands call between the name lookups and their first request:
// the filter, after a sanitizer build's leak check, which could not run once
// the filter is on. Returns 0 or 3.
int restrict_to_requests();
