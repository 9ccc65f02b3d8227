// The text a mining page shows for a failure: an error's message, or the failure itself as text
// (the native commands fail with plain strings).

export function errorMessage(failure: unknown): string {
  return typeof failure === "object" && failure !== null && typeof (failure as { message?: unknown }).message === "string"
    ? (failure as { message: string }).message
    : String(failure);
}
