// One service call of an action: its refusal's text, "Couldn't reach the server" when it didn't
// answer, or null when it went through.
import { isRefusal } from "@zuvo/contract/refusal";
import { describeRefusal, unreachableText } from "../../i18n/translator";

export async function attempt(call: () => Promise<unknown>): Promise<string | null> {
  try {
    const answer = await call();
    return isRefusal(answer) ? describeRefusal(answer) : null;
  } catch {
    return unreachableText();
  }
}
