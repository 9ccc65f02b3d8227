// The error of every WalletCore operation: callers branch on `code`, the message is for people.
export class WalletCoreError extends Error {
  override readonly name = "WalletCoreError";
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.code = code;
  }
}
