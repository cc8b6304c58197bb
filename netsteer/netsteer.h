// netsteer: the set-user-ID helper that adds, deletes or changes a host route,
// or sets an ARP entry, for the copy client hvxfer. Every routine returns an exit
// status of the helper (0 done, 1 launch not proved, 2 request refused, 3 not
// user ID 0, 4 syntax, 5 unknown host, 6 unknown command word, 7 "arp" count).
#pragma once

#include <netinet/in.h>

extern const char signature[];

// The program: checks the launch, becomes user ID 0 and runs the command.
int netsteer_main(int argc, char **argv);

// Undoes the launch-token transformation on `token` in place and tells whether
// it then names this process: 1 when it does, 0 otherwise.
int valid_key(char *token);

// The launch checks in order: 4 for a wrong argument count or argument 0, 1 for
// a token that does not prove the launch, else 0. Prints nothing.
int check_launch(int argc, char **argv);

// Whether argument 2 names a command with a fitting argument count: 0, or 6 for
// an unknown command word, or 7 for "arp" without exactly five arguments.
int check_command(int argc, char *const *argv);

// Looks `name` up and puts its first IPv4 address into `addr`. Returns 0, or 5
// after "netsteer: unknown host NAME" when it has none.
int resolve_host(const char *name, struct sockaddr_in *addr);

// "add", "del" or "change" one host route; `gateway` and `dev` may be null.
int do_routing(const char *command, const char *destination, const char *gateway, const char *dev);

// "arp": sets the ARP entry of `host` to the hardware address in `hw_text`.
int do_arping(const char *command, const char *host, const char *hw_text);

// An internet datagram socket for kernel requests, closed when the command is
// over. A socket that could not be opened holds -1, and the request sent on it
// then fails and is reported like any other refusal.
struct request_socket {
  int fd;
  request_socket();
  ~request_socket();
  request_socket(const request_socket &) = delete;
  request_socket &operator=(const request_socket &) = delete;
};

// Writes "netsteer(REQUEST): errno N: TEXT" for a refused kernel request and
// gives status 2.
int report_refusal(const char *request, int err);
