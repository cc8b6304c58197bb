// SPDX-FileCopyrightText: 2026 Halvorn tools team
// SPDX-License-Identifier: Apache-2.0
// The "arp" command: asks the kernel to set the ARP entry of one peer host.
#include <cerrno>
#include <cstring>
#include <net/if_arp.h>
#include <sys/ioctl.h>

#include "hwaddr.h"
#include "netsteer.h"
#include "request.h"
#include "syscall_filter.h"

int do_arping([[maybe_unused]] const char *command, const char *host, const char *hw_text)
{
  request_socket sock;
  struct arpreq req;
  memset(&req, 0, sizeof req);
  struct sockaddr_in addr;
  int status = resolve_host(host, &addr);
  if (status != 0)
    return status;
  memcpy(&req.arp_pa, &addr, sizeof addr);

  unsigned char bytes[HW_BYTES];
  status = parse_hw_address(hw_text, bytes);
  if (status != 0)
    return status;
  req.arp_ha.sa_family = ARPHRD_ETHER;
  memcpy(req.arp_ha.sa_data, bytes, HW_BYTES);
  // The address is complete: without this flag the kernel ignores it.
  req.arp_flags = ATF_COM;
  if (restrict_to_requests() != 0)
    return 3;

  if (ioctl(sock.fd, SIOCSARP, &req) == 0 || errno == ENETUNREACH || errno == EINVAL)
    return 0;
  return report_refusal("SIOCSARP", errno);
}
