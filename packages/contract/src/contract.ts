// The whole contract: the twenty namespaces, each a map from method name to {input, output}.
import { recordings } from "./recordings";
import { keys, me } from "./me";
import { billing, developer, notifications, support, workspaces } from "./account";
import { calendar, connectors, folders, shares, todos } from "./content";
import { pictures, translations } from "./translations";
import { assistant, feedback, recipes, search, templates } from "./assistant";

export const contract = {
  recordings,
  keys,
  me,
  workspaces,
  folders,
  calendar,
  todos,
  connectors,
  shares,
  translations,
  pictures,
  billing,
  developer,
  notifications,
  support,
  templates,
  recipes,
  feedback,
  search,
  assistant,
};

export type Contract = typeof contract;
export type Namespace = keyof Contract;
export type MethodOf<N extends Namespace> = keyof Contract[N] & string;
