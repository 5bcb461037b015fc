// A mail link for a draft: subject and body encoded as URI components, so that no "&" or "="
// in them can add a recipient or another header.

/** Mail links longer than this are left to the mail program's own limits: the body is copied instead. */
export const MAIL_LINK_MAX = 1_900;

export interface MailLink {
  url: string;
  /** The body did not fit: the link holds only the subject, and the body is to be copied. */
  bodyLeftOut: boolean;
}

/** `text` with every line break as CR LF. */
export function crlf(text: string): string {
  return text.replace(/\r\n|\r|\n/g, "\r\n");
}

/**
 * `mailto:?subject=…&body=…` with both encoded (the body's line breaks as %0D%0A; a subject is one
 * line, so its breaks become spaces). When the whole link would be longer than 1,900 characters,
 * only the subject goes in.
 */
export function mailLink(subject: string, body: string): MailLink {
  const head = `mailto:?subject=${encodeURIComponent(subject.replace(/[\r\n]+/g, " "))}`;
  const full = `${head}&body=${encodeURIComponent(crlf(body))}`;
  return full.length <= MAIL_LINK_MAX ? { url: full, bodyLeftOut: false } : { url: head, bodyLeftOut: true };
}
