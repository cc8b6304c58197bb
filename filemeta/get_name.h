// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// Qualification of extended-attribute names with the default namespace.
#ifndef HALVORN_FILEMETA_GET_NAME_H
#define HALVORN_FILEMETA_GET_NAME_H

// The namespace put in front of names that name none.
#define DEFAULT_NAMESPACE "user"

// Returns the full attribute name for the kernel: a name with a dot anywhere unchanged, any
// other name with "user." in front. A new allocation that the caller frees with free(), or
// null when no memory could be had.
extern "C" char *get_name(const char *name);

#endif
