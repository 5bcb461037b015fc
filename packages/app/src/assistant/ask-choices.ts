// What a chat's ask box sends with a question: the scope its two pickers stand on ("Ask about",
// "Recorded at"), whether the question is tied to the chat's recording, and the recipe run; and
// what the recording page's ask box sends.
import type { AskOptions } from "../home/assistant-port";
import { askScope, type Recipe as FullRecipe } from "../home/logic";
import type { AskInOptions, AskScopeInput } from "./store";

/** The pickers' values: "all", "personal" or a workspace id; "any" or a place id. */
export interface ScopeChoice {
  about: string;
  place: string;
}

export const DEFAULT_CHOICE: ScopeChoice = { about: "all", place: "any" };

/** The pickers standing on a stored scope (a chat's), or on the defaults when there is none. */
export function scopeChoice(scope: AskScopeInput | null | undefined): ScopeChoice {
  if (!scope) return DEFAULT_CHOICE;
  return { about: scope.organizationId === null ? "personal" : scope.organizationId, place: scope.placeId ?? "any" };
}

/** The recipe groups a chat offers: "On this recording" first when it is tied to one. */
export function recipeGroups(aboutRecording: boolean): Array<FullRecipe["over"]> {
  return aboutRecording ? ["recording", "recordings"] : ["recordings"];
}

export interface ChatAskContext {
  /** The chat's recording, when it is about one. */
  recordingId: string | null;
  /** Whether the next typed question is tied to that recording ("Ask about this one"). */
  tied: boolean;
  /** The pickers' values; null while they still stand on nothing (no stored scope, nothing picked). */
  choice: ScopeChoice | null;
}

/**
 * The options of `askIn` for a question from the chat's ask box. A recipe over `recording` asks
 * about the chat's recording and one over `recordings` across them all, whatever the tie; a typed
 * question follows the tie.
 */
export function chatAskOptions(context: ChatAskContext, recipe?: Pick<FullRecipe, "name" | "over">): AskInOptions {
  const tiedHere = recipe ? recipe.over === "recording" : context.tied;
  const options: AskInOptions = {};
  if (context.recordingId && tiedHere) options.recordingId = context.recordingId;
  if (context.choice) options.scope = askScope(context.choice.about, context.choice.place);
  if (recipe) options.recipe = { name: recipe.name, over: recipe.over };
  return options;
}

/** The recording page's "Ask about" switch: this recording, or all the user's recordings. */
export type RecordingAbout = "this" | "all";

/**
 * The options of `askIn` for a question from a recording page's ask box. A question about this
 * recording is tied to it and asked within its workspace; one about all recordings is tied to
 * none. A recipe over `recording` is about this recording and one over `recordings` about all,
 * whatever the switch stands on.
 */
export function recordingAskOptions(
  recording: { id: string; organizationId: string | null },
  about: RecordingAbout,
  dictated: boolean,
  recipe?: Pick<FullRecipe, "name" | "over">,
): AskOptions {
  const here = recipe ? recipe.over === "recording" : about === "this";
  return {
    scope: here ? { organizationId: recording.organizationId, placeId: null } : { organizationId: "all", placeId: null },
    dictated,
    ...(here ? { recordingId: recording.id } : {}),
    ...(recipe ? { recipe: { name: recipe.name, over: recipe.over } } : {}),
  };
}
