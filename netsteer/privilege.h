// Once the helper is user ID 0, it keeps only the power its requests need.
#pragma once

// Leaves the process with CAP_NET_ADMIN alone in its permitted and effective
// sets and in its bounding set, nothing inheritable or ambient, the securebits
// that keep user ID 0 from getting the rest back (locked), and no new
// privileges from any later execve; then closes every descriptor above 2.
// Returns 0, or 3 when any step fails: the helper must not go on as full root.
int keep_only_net_admin();

// Closes every descriptor from 3 up. Returns 0, or -1 when it could not.
int close_inherited_descriptors();
