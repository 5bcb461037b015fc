// Templates (the sections notes are written in) and recipes (saved questions): the lists, their
// editors, deleting, and which layout each kind of recording uses.
import { useCachedData, useClient } from "@zuvo/api-client";
import type { Prefs } from "@zuvo/contract";
import { uuidv7 } from "@zuvo/contract";
import { isRefusal } from "@zuvo/contract/refusal";
import { ConfirmDialog } from "@zuvo/ui";
import { useCallback, useRef, useState, type ReactNode } from "react";
import { useTranslator } from "../../i18n/react";
import { describeRefusal, unreachableText } from "../../i18n/translator";
import { usePrefs, usePrefsSave } from "./prefs";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export const KINDS = ["meeting", "class", "call", "note"] as const;
export type Kind = (typeof KINDS)[number];
export const NAME_MAX = 60;
export const HEADING_MAX = 80;
export const ABOUT_MAX = 300;
export const SECTIONS_MAX = 12;
export const INSTRUCTIONS_MAX = 2000;
export const PROMPT_MAX = 2000;

export interface TemplateSection {
  title: string;
  about: string;
}
export interface Template {
  id: string;
  name: string;
  kind: Kind | null;
  sections: TemplateSection[];
  instructions: string;
  organizationId: string | null;
  editable: boolean;
}
export interface Recipe {
  id: string;
  name: string;
  over: "recording" | "recordings";
  prompt: string;
  organizationId: string | null;
  editable: boolean;
}
interface Workspace {
  organizationId: string | null;
  name: string;
}

/** What saving the editor sends: name, instructions and sections trimmed, sections without a heading left out. */
export function templateToSave(draft: Omit<Template, "editable">): Omit<Template, "editable"> {
  return {
    id: draft.id,
    name: draft.name.trim(),
    kind: draft.kind,
    sections: draft.sections.map((s) => ({ title: s.title.trim(), about: s.about.trim() })).filter((s) => s.title !== ""),
    instructions: draft.instructions.trim(),
    organizationId: draft.organizationId,
  };
}

/** Moves item `i` by `by` places (nothing past either end). */
export function moved<T>(list: readonly T[], i: number, by: -1 | 1): T[] {
  const j = i + by;
  if (j < 0 || j >= list.length) return [...list];
  const out = [...list];
  [out[i], out[j]] = [out[j]!, out[i]!];
  return out;
}

const field = "h-8 w-full rounded-control border border-line bg-card px-2 text-body";
const area = "w-full rounded-control border border-line bg-card p-2 text-body";

function useWorkspaces() {
  const { result } = useCachedData<Workspace[]>("workspaces.list", (c) => c.workspaces.list() as Promise<Workspace[]>);
  return result.state === "ready" ? result.data : [];
}

/** Runs one save or delete; answers the reason it failed, or null. */
function useSend() {
  const client = useClient();
  return useCallback(
    async (call: (c: typeof client) => Promise<unknown>): Promise<string | null> => {
      try {
        const answer = await call(client);
        return isRefusal(answer) ? describeRefusal(answer) : null;
      } catch {
        return unreachableText();
      }
    },
    [client],
  );
}

function Labelled({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <label className="block px-3 py-2">
      <span className="text-meta text-soft">{label}</span>
      {children}
      {hint ? <span className="block text-meta text-soft">{hint}</span> : null}
    </label>
  );
}

/** "Only me" or "Everyone in <org>", shown when there is more than the personal workspace. */
function WhoUsesIt({ value, onChange }: { value: string | null; onChange: (org: string | null) => void }) {
  const t = useTranslator();
  const orgs = useWorkspaces().filter((w) => w.organizationId !== null);
  if (orgs.length === 0) return null;
  return (
    <Labelled label={t("settings.whoUsesIt")}>
      <select aria-label={t("settings.whoUsesIt")} className={field} value={value ?? ""} onChange={(e) => onChange(e.target.value || null)}>
        <option value="">{t("settings.onlyMe")}</option>
        {orgs.map((w) => (
          <option key={w.organizationId} value={w.organizationId!}>
            {t("settings.everyoneIn", w.name)}
          </option>
        ))}
      </select>
    </Labelled>
  );
}

function sharedLine(t: ReturnType<typeof useTranslator>, item: { organizationId: string | null; editable: boolean }, workspaces: Workspace[]): string | null {
  if (item.organizationId === null) return null;
  if (!item.editable) return t("settings.ownersChangeIt");
  const name = workspaces.find((w) => w.organizationId === item.organizationId)?.name;
  return name ? t("settings.sharedIn", name) : null;
}

function TemplateEditor({ start, onDone }: { start: Template | null; onDone: () => void }) {
  const t = useTranslator();
  const send = useSend();
  const { set } = useCachedData<Template[]>("templates.list", (c) => c.templates.list() as Promise<Template[]>);
  const [draft, setDraft] = useState<Omit<Template, "editable">>(
    () => start ?? { id: uuidv7(), name: "", kind: null, sections: [{ title: "", about: "" }], instructions: "", organizationId: null },
  );
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const change = (s: TemplateSection[]) => setDraft((d) => ({ ...d, sections: s }));
  const toSave = templateToSave(draft);
  const save = async () => {
    setBusy(true);
    setError(null);
    const reason = await send((c) => c.templates.save(toSave));
    setBusy(false);
    if (reason !== null) return setError(reason);
    set((list) => [...list.filter((x) => x.id !== toSave.id), { ...toSave, editable: true }]);
    onDone();
  };
  return (
    <Group title={start ? start.name : t("settings.newTemplate")}>
      <form
        data-template-editor=""
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Labelled label={t("settings.name")}>
          <input className={field} maxLength={NAME_MAX} placeholder={t("settings.templateNamePlaceholder")} value={draft.name} onChange={(e) => setDraft((d) => ({ ...d, name: e.target.value }))} />
        </Labelled>
        <Labelled label={t("settings.for")}>
          <select className={field} value={draft.kind ?? ""} onChange={(e) => setDraft((d) => ({ ...d, kind: (e.target.value || null) as Kind | null }))}>
            <option value="">{t("settings.kind.any")}</option>
            {KINDS.map((k) => (
              <option key={k} value={k}>
                {t(`settings.kind.${k}`)}
              </option>
            ))}
          </select>
        </Labelled>
        <WhoUsesIt value={draft.organizationId} onChange={(organizationId) => setDraft((d) => ({ ...d, organizationId }))} />
        <div className="px-3 py-2">
          <div className="text-meta text-soft">{t("settings.sections")}</div>
          <div className="text-meta text-soft">{t("settings.sectionsHint")}</div>
          <ol className="m-0 mt-2 flex list-none flex-col gap-2 p-0">
            {draft.sections.map((s, i) => (
              <li key={i} className="rounded-card border border-line p-2">
                <input
                  aria-label={`${t("settings.heading")} ${i + 1}`}
                  className={field}
                  maxLength={HEADING_MAX}
                  placeholder={i === 0 ? t("settings.headingPlaceholder") : t("settings.heading")}
                  value={s.title}
                  onChange={(e) => change(draft.sections.map((x, j) => (j === i ? { ...x, title: e.target.value } : x)))}
                />
                <input
                  aria-label={`${t("settings.whatGoesIn")} ${i + 1}`}
                  className={`${field} mt-1`}
                  maxLength={ABOUT_MAX}
                  placeholder={i === 0 ? t("settings.aboutPlaceholder") : t("settings.whatGoesIn")}
                  value={s.about}
                  onChange={(e) => change(draft.sections.map((x, j) => (j === i ? { ...x, about: e.target.value } : x)))}
                />
                <div className="mt-1 flex gap-1">
                  <Button aria-label={t("settings.moveUp", i + 1)} disabled={i === 0} onClick={() => change(moved(draft.sections, i, -1))}>
                    ↑
                  </Button>
                  <Button aria-label={t("settings.moveDown", i + 1)} disabled={i === draft.sections.length - 1} onClick={() => change(moved(draft.sections, i, 1))}>
                    ↓
                  </Button>
                  {draft.sections.length > 1 ? (
                    <Button aria-label={t("settings.removeSection", i + 1)} onClick={() => change(draft.sections.filter((_, j) => j !== i))}>
                      ×
                    </Button>
                  ) : null}
                </div>
              </li>
            ))}
          </ol>
          {draft.sections.length < SECTIONS_MAX ? (
            <Button className="mt-2" onClick={() => change([...draft.sections, { title: "", about: "" }])}>
              {t("settings.addSection")}
            </Button>
          ) : null}
        </div>
        <Labelled label={t("settings.instructionsOptional")}>
          <textarea
            className={area}
            rows={3}
            maxLength={INSTRUCTIONS_MAX}
            placeholder={t("settings.templateInstructionsPlaceholder")}
            value={draft.instructions}
            onChange={(e) => setDraft((d) => ({ ...d, instructions: e.target.value }))}
          />
        </Labelled>
        <Row label="" error={error} className="flex justify-end">
          <Button onClick={onDone}>{t("settings.cancel")}</Button>
          <Button type="submit" tone="primary" disabled={busy || toSave.name === "" || toSave.sections.length === 0}>
            {t("settings.save")}
          </Button>
        </Row>
      </form>
    </Group>
  );
}

function KindLayouts({ templates }: { templates: Template[] }) {
  const t = useTranslator();
  const { result, set } = usePrefs();
  const currentRef = useRef<Prefs | null>(null);
  currentRef.current = result.state === "ready" ? result.data : null;
  const { save, errors } = usePrefsSave(
    set,
    useCallback(() => currentRef.current, []),
  );
  if (result.state !== "ready") return null;
  const prefs = result.data;
  const shape = t(`settings.shape.${prefs.summaryShape}`);
  return (
    <Group title={t("settings.forEachKind")} description={t("settings.forEachKindHint")}>
      {KINDS.map((kind) => {
        const chosen = prefs.templates?.[kind];
        const value = chosen && templates.some((x) => x.id === chosen) ? chosen : "";
        return (
          <Row key={kind} id={`template-${kind}`} label={t(`settings.kind.${kind}`)} error={errors[`template-${kind}`]}>
            <select
              aria-label={t(`settings.kind.${kind}`)}
              className="h-8 max-w-[14rem] rounded-control border border-line bg-card px-2 text-meta"
              value={value}
              onChange={(e) => {
                const next = { ...(prefs.templates ?? {}) };
                if (e.target.value) next[kind] = e.target.value;
                else delete next[kind];
                void save("templates", next, `template-${kind}`);
              }}
            >
              <option value="">{t("settings.summaryShapeOf", shape)}</option>
              {templates
                .filter((x) => x.kind === null || x.kind === kind)
                .map((x) => (
                  <option key={x.id} value={x.id}>
                    {t("settings.templateOf", x.name)}
                  </option>
                ))}
            </select>
          </Row>
        );
      })}
    </Group>
  );
}

export function TemplatesSection() {
  const t = useTranslator();
  const send = useSend();
  const { result, reload, set } = useCachedData<Template[]>("templates.list", (c) => c.templates.list() as Promise<Template[]>);
  const workspaces = useWorkspaces();
  const [editing, setEditing] = useState<Template | "new" | null>(null);
  const [viewing, setViewing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<Template | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  if (editing) return <TemplateEditor start={editing === "new" ? null : editing} onDone={() => setEditing(null)} />;
  const remove = async (x: Template) => {
    setDeleting(null);
    const reason = await send((c) => c.templates.delete({ id: x.id }));
    if (reason === null) set((list) => list.filter((y) => y.id !== x.id));
    else setErrors((e) => ({ ...e, [x.id]: reason }));
  };
  return (
    <>
      <p className="m-0 mb-4 text-meta text-soft">{t("settings.templatesIntro")}</p>
      <Group title={t("settingsIndex.templates.templates")}>
        {result.state === "loading" ? (
          <RowSkeleton />
        ) : result.state !== "ready" ? (
          <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />
        ) : (
          <>
            {result.data.length === 0 ? <Row id="templates" label={t("settings.noTemplates")} hint={t("settings.noTemplatesHint")} /> : null}
            {result.data.map((x, i) => (
              <div key={x.id} data-template={x.id}>
                <Row
                  id={i === 0 ? "templates" : undefined}
                  label={x.name}
                  hint={[x.kind ? t(`settings.kind.${x.kind}`) : t("settings.kind.any"), t("settings.sectionCount", x.sections.length), sharedLine(t, x, workspaces)].filter(Boolean).join(" · ")}
                  error={errors[x.id]}
                >
                  <Button onClick={() => setViewing(viewing === x.id ? null : x.id)}>{t("settings.view")}</Button>
                  {x.editable ? (
                    <>
                      <Button onClick={() => setEditing(x)}>{t("settings.edit")}</Button>
                      <Button tone="danger" onClick={() => setDeleting(x)}>
                        {t("settings.deleteTemplate")}
                      </Button>
                    </>
                  ) : null}
                </Row>
                {viewing === x.id ? (
                  <div className="px-3 pb-3 text-meta">
                    <ol className="m-0 ps-5">
                      {x.sections.map((s, j) => (
                        <li key={j}>{s.about ? `${s.title} · ${s.about}` : s.title}</li>
                      ))}
                    </ol>
                    {x.instructions ? <p className="m-0 mt-1 whitespace-pre-wrap text-soft">{x.instructions}</p> : null}
                  </div>
                ) : null}
              </div>
            ))}
          </>
        )}
      </Group>
      <Button tone="primary" className="mb-6" onClick={() => setEditing("new")}>
        {t("settings.newTemplate")}
      </Button>
      <div id="template-kinds">
        <KindLayouts templates={result.state === "ready" ? result.data : []} />
      </div>
      <ConfirmDialog
        open={deleting !== null}
        title={t("settings.deleteNamed", deleting?.name ?? "")}
        description={deleting?.organizationId ? t("settings.deleteSharedTemplateBody") : t("settings.deleteTemplateBody")}
        confirmLabel={t("settings.deleteTemplate")}
        tone="destructive"
        onCancel={() => setDeleting(null)}
        onConfirm={() => deleting && void remove(deleting)}
      />
    </>
  );
}

function RecipeEditor({ start, onDone }: { start: Recipe | null; onDone: () => void }) {
  const t = useTranslator();
  const send = useSend();
  const { set } = useCachedData<Recipe[]>("recipes.list", (c) => c.recipes.list() as Promise<Recipe[]>);
  const [draft, setDraft] = useState<Omit<Recipe, "editable">>(() => start ?? { id: uuidv7(), name: "", over: "recording", prompt: "", organizationId: null });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const toSave = { ...draft, name: draft.name.trim(), prompt: draft.prompt.trim() };
  const save = async () => {
    setBusy(true);
    setError(null);
    const reason = await send((c) => c.recipes.save(toSave));
    setBusy(false);
    if (reason !== null) return setError(reason);
    set((list) => [...list.filter((x) => x.id !== toSave.id), { ...toSave, editable: true }]);
    onDone();
  };
  return (
    <Group title={start ? start.name : t("settings.newRecipe")}>
      <form
        data-recipe-editor=""
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Labelled label={t("settings.name")}>
          <input className={field} maxLength={NAME_MAX} placeholder={t("settings.recipeNamePlaceholder")} value={draft.name} onChange={(e) => setDraft((d) => ({ ...d, name: e.target.value }))} />
        </Labelled>
        <Labelled label={t("settings.runsOn")}>
          <select className={field} value={draft.over} onChange={(e) => setDraft((d) => ({ ...d, over: e.target.value as Recipe["over"] }))}>
            <option value="recording">{t("settings.runsOnRecording")}</option>
            <option value="recordings">{t("settings.runsOnRecordings")}</option>
          </select>
        </Labelled>
        <WhoUsesIt value={draft.organizationId} onChange={(organizationId) => setDraft((d) => ({ ...d, organizationId }))} />
        <Labelled label={t("settings.whatItAsks")}>
          <textarea className={area} rows={4} maxLength={PROMPT_MAX} placeholder={t("settings.recipePromptPlaceholder")} value={draft.prompt} onChange={(e) => setDraft((d) => ({ ...d, prompt: e.target.value }))} />
        </Labelled>
        <Row label="" error={error} className="flex justify-end">
          <Button onClick={onDone}>{t("settings.cancel")}</Button>
          <Button type="submit" tone="primary" disabled={busy || toSave.name === "" || toSave.prompt === ""}>
            {t("settings.save")}
          </Button>
        </Row>
      </form>
    </Group>
  );
}

export function RecipesSection() {
  const t = useTranslator();
  const send = useSend();
  const { result, reload, set } = useCachedData<Recipe[]>("recipes.list", (c) => c.recipes.list() as Promise<Recipe[]>);
  const workspaces = useWorkspaces();
  const [editing, setEditing] = useState<Recipe | "new" | null>(null);
  const [deleting, setDeleting] = useState<Recipe | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  if (editing) return <RecipeEditor start={editing === "new" ? null : editing} onDone={() => setEditing(null)} />;
  const remove = async (x: Recipe) => {
    setDeleting(null);
    const reason = await send((c) => c.recipes.delete({ id: x.id }));
    if (reason === null) set((list) => list.filter((y) => y.id !== x.id));
    else setErrors((e) => ({ ...e, [x.id]: reason }));
  };
  return (
    <>
      <p className="m-0 mb-4 text-meta text-soft">{t("settings.recipesIntro")}</p>
      <Group title={t("settingsIndex.recipes.recipes")}>
        {result.state === "loading" ? (
          <RowSkeleton />
        ) : result.state !== "ready" ? (
          <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />
        ) : (
          <>
            {result.data.length === 0 ? <Row id="recipes" label={t("settings.noRecipes")} hint={t("settings.noRecipesHint")} /> : null}
            {result.data.map((x, i) => (
              <Row
                key={x.id}
                id={i === 0 ? "recipes" : undefined}
                label={x.name}
                hint={[x.over === "recording" ? t("settings.onARecording") : t("settings.acrossRecordings"), sharedLine(t, x, workspaces)].filter(Boolean).join(" · ")}
                error={errors[x.id]}
              >
                {x.editable ? (
                  <>
                    <Button onClick={() => setEditing(x)}>{t("settings.edit")}</Button>
                    <Button tone="danger" onClick={() => setDeleting(x)}>
                      {t("settings.deleteRecipe")}
                    </Button>
                  </>
                ) : null}
              </Row>
            ))}
          </>
        )}
      </Group>
      <Button tone="primary" onClick={() => setEditing("new")}>
        {t("settings.newRecipe")}
      </Button>
      <ConfirmDialog
        open={deleting !== null}
        title={t("settings.deleteNamed", deleting?.name ?? "")}
        description={deleting?.organizationId ? t("settings.deleteSharedRecipeBody") : t("settings.deleteRecipeBody")}
        confirmLabel={t("settings.deleteRecipe")}
        tone="destructive"
        onCancel={() => setDeleting(null)}
        onConfirm={() => deleting && void remove(deleting)}
      />
    </>
  );
}
