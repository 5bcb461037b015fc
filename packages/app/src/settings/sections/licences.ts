// The open-source work the program is built with: name and licence.
export const LICENCES: ReadonlyArray<readonly [string, string]> = [
  ["React, React DOM", "MIT"],
  ["Zod", "MIT"],
  ["Temml", "MIT"],
  ["Phosphor Icons", "MIT"],
  ["Geist", "SIL Open Font License 1.1"],
  ["Sentry JavaScript SDK", "MIT"],
  ["Asio", "Boost Software License 1.0"],
  ["OpenSSL", "Apache License 2.0"],
  ["Opus, libogg", "BSD-3-Clause"],
  ["GTK, WebKitGTK", "LGPL-2.1-or-later"],
  ["PulseAudio client library", "LGPL-2.1-or-later"],
  ["PipeWire", "MIT"],
];
