// The host names that mean this machine: plain HTTP may reach them, and only a page served from one
// of them honours a saved loopback address.
const LOOPBACK_HOSTS: readonly string[] = Object.freeze(["127.0.0.1", "localhost", "[::1]"]);

/** Takes a URL's `hostname` (an IPv6 address keeps its brackets). */
export function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK_HOSTS.includes(hostname);
}
