// Takes a game launch out of the page address once, at load: the fragment leaves the address bar
// and the history entry even when it does not parse, so a reload never replays it.

export interface LaunchLocation {
  readonly location: Pick<Location, "hash" | "pathname" | "search">;
  readonly history: Pick<History, "replaceState" | "state">;
}

export function readLaunchFragment<Launch>(
  prefix: string,
  parse: (fragment: string) => Launch,
  options: Partial<LaunchLocation>,
): { launch: Launch } | { error: "INVALID_REQUEST" } | null {
  const location = options.location ?? window.location;
  const history = options.history ?? window.history;
  const fragment = location.hash;
  if (!fragment.startsWith(prefix)) return null;
  try {
    history.replaceState(history.state, "", `${location.pathname}${location.search}`);
    return { launch: parse(fragment) };
  } catch {
    return { error: "INVALID_REQUEST" };
  }
}
