// A throw-away certificate for the loopback stand-ins' HTTPS (127.0.0.1, one day), made with the
// system's openssl.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

/** Writes "cert.pem" and "key.pem" into the folder; answers their paths. */
export function makeThrowawayCertificate(dir: string): { cert: string; key: string } {
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  return { cert, key };
}
