export type ApiErrorKind = "network" | "unauthorized" | "server";

/** A transport failure of a service call: no answer, HTTP 401, or a failure answer. */
export class ApiError extends Error {
  override readonly name = "ApiError";
  constructor(
    readonly kind: ApiErrorKind,
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface Transfer {
  kind: "call" | "assistant";
  /** UTF-8 bytes of the request body. */
  up: number;
  /** UTF-8 bytes of the answer. */
  down: number;
}

/** UTF-8 byte length of a text, without copying it. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
