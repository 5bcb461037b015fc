// Workspaces: the personal one and each organization with the user's role and seat, its members
// (managed by owners and admins), invitations, leaving, and a new organization.
import { useCachedData, useClient, useSectionData, useServiceAction } from "@zuvo/api-client";
import { ConfirmDialog, Switch } from "@zuvo/ui";
import { useState } from "react";
import { useTranslator } from "../../i18n/react";
import { attempt } from "../../i18n/translator";
import { Button, Group, LoadFailure, Row, RowSkeleton } from "./rows";
import { addSettingsTexts } from "../../i18n/catalogs/settings-en";

addSettingsTexts();

export type Role = "owner" | "admin" | "member";
interface Workspace {
  organizationId: string | null;
  name: string;
  role: Role | null;
  seat: boolean;
  active: boolean;
}
interface Member {
  userId: string;
  name: string;
  email: string;
  role: Role;
  seat: boolean;
}

export const ORGANIZATION_NAME_MAX = 80;

/** Whether the user, with `role`, may change or remove `member`: owners and admins may, but never an owner. */
export function canManage(role: Role | null, member: Pick<Member, "role">): boolean {
  return (role === "owner" || role === "admin") && member.role !== "owner";
}

function Members({ workspace }: { workspace: Workspace & { organizationId: string } }) {
  const t = useTranslator();
  const client = useClient();
  const organizationId = workspace.organizationId;
  const { result, set, reload } = useSectionData<Member[]>(`workspaces.members:${organizationId}`, (c) => c.workspaces.members({ organizationId }) as Promise<Member[]>);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [removing, setRemoving] = useState<Member | null>(null);
  const manager = workspace.role === "owner" || workspace.role === "admin";

  const update = async (member: Member, change: Partial<Pick<Member, "role" | "seat">>) => {
    setErrors((e) => ({ ...e, [member.userId]: "" }));
    set((list) => list.map((m) => (m.userId === member.userId ? { ...m, ...change } : m)));
    const text = await attempt(() => client.workspaces.updateMember({ organizationId, userId: member.userId, ...change }));
    if (text === null) return;
    // the member as it was, with the reason under the row
    set((list) => list.map((m) => (m.userId === member.userId ? { ...m, ...Object.fromEntries(Object.keys(change).map((k) => [k, member[k as keyof Member]])) } : m)));
    setErrors((e) => ({ ...e, [member.userId]: text }));
  };
  const remove = async (member: Member) => {
    setRemoving(null);
    const text = await attempt(() => client.workspaces.removeMember({ organizationId, userId: member.userId }));
    if (text === null) set((list) => list.filter((m) => m.userId !== member.userId));
    else setErrors((e) => ({ ...e, [member.userId]: text }));
  };

  if (result.state === "loading") return <RowSkeleton />;
  if (result.state === "refused") return <Row id="members" label={t("settingsIndex.workspaces.members")} hint={t("shared.notAvailable")} />;
  if (result.state === "failed") return <LoadFailure onRetry={reload} />;
  return (
    <>
      <Row id="members" label={t("settingsIndex.workspaces.members")} hint={t("settings.people", result.data.length)} />
      {result.data.map((m) => (
        <Row key={m.userId} label={m.name} hint={<span dir="ltr">{m.email}</span>} error={errors[m.userId] || null}>
          {manager && canManage(workspace.role, m) ? (
            <>
              <select
                aria-label={t("settings.memberRole", m.name)}
                value={m.role}
                onChange={(e) => void update(m, { role: e.target.value as Role })}
                className="h-8 rounded-control border border-line bg-card px-2 text-meta"
              >
                <option value="member">{t("settings.role.member")}</option>
                <option value="admin">{t("settings.role.admin")}</option>
              </select>
              <Switch checked={m.seat} label={t("settings.seatFor", m.name)} onChange={(v) => void update(m, { seat: v })} />
              <Button onClick={() => setRemoving(m)} aria-label={t("settings.removeMember", m.name)}>
                {t("settings.remove")}
              </Button>
            </>
          ) : (
            <span className="text-meta text-soft">
              {t(`settings.role.${m.role}`)}
              {m.seat ? ` · ${t("settings.seat")}` : ""}
            </span>
          )}
        </Row>
      ))}
      <ConfirmDialog
        open={removing !== null}
        title={removing ? t("settings.removeMemberTitle", removing.name) : ""}
        description={t("settings.removeMemberBody")}
        tone="destructive"
        initialFocus="cancel"
        cancelLabel={t("common.cancel")}
        confirmLabel={t("settings.remove")}
        onCancel={() => setRemoving(null)}
        onConfirm={() => removing && void remove(removing)}
      />
    </>
  );
}

function Invite({ organizationId }: { organizationId: string }) {
  const t = useTranslator();
  const { run, pending, error } = useServiceAction();
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<"member" | "admin">("member");
  const [sent, setSent] = useState<string | null>(null);
  const invite = async () => {
    const to = email.trim();
    setSent(null);
    if (await run((c) => c.workspaces.invite({ organizationId, email: to, role }))) {
      setSent(t("settings.invited", to));
      setEmail("");
    }
  };
  return (
    <Row id="invite" label={t("settingsIndex.workspaces.invite")} hint={sent ?? t("settings.inviteHint")} error={error}>
      <input
        type="email"
        aria-label={t("settings.inviteEmail")}
        placeholder="name@example.com"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
        className="h-8 w-48 rounded-control border border-line bg-card px-2 text-meta"
      />
      <select aria-label={t("settings.inviteRole")} value={role} onChange={(e) => setRole(e.target.value as "member" | "admin")} className="h-8 rounded-control border border-line bg-card px-2 text-meta">
        <option value="member">{t("settings.role.member")}</option>
        <option value="admin">{t("settings.role.admin")}</option>
      </select>
      <Button tone="primary" disabled={email.trim() === "" || pending} onClick={() => void invite()}>
        {t("settings.invite")}
      </Button>
    </Row>
  );
}

function Organization({ workspace, onLeft }: { workspace: Workspace & { organizationId: string }; onLeft: () => void }) {
  const t = useTranslator();
  const { run, error } = useServiceAction();
  const [leaving, setLeaving] = useState(false);
  const manager = workspace.role === "owner" || workspace.role === "admin";
  const leave = async () => {
    setLeaving(false);
    if (await run((c) => c.workspaces.leave({ organizationId: workspace.organizationId }))) onLeft();
  };
  return (
    <Group title={workspace.active ? `${workspace.name} · ${t("settings.active")}` : workspace.name}>
      <Row id="role" label={t("settingsIndex.workspaces.role")}>
        <span className="text-meta text-soft">{workspace.role ? t(`settings.role.${workspace.role}`) : ""}</span>
      </Row>
      <Row id="seat" label={workspace.seat ? t("settings.premiumSeat") : t("settings.noSeat")} hint={workspace.seat ? t("settings.premiumSeatHint") : t("settings.noSeatHint")} />
      <Members workspace={workspace} />
      {manager ? <Invite organizationId={workspace.organizationId} /> : null}
      <Row id="leave" label={t("settings.leave", workspace.name)} hint={t("settings.leaveHint")} error={error}>
        <Button tone="danger" onClick={() => setLeaving(true)}>
          {t("settings.leaveButton")}
        </Button>
      </Row>
      <ConfirmDialog
        open={leaving}
        title={t("settings.leaveTitle", workspace.name)}
        description={t("settings.leaveBody")}
        tone="destructive"
        initialFocus="cancel"
        cancelLabel={t("common.cancel")}
        confirmLabel={t("settings.leaveButton")}
        onCancel={() => setLeaving(false)}
        onConfirm={() => void leave()}
      />
    </Group>
  );
}

function NewOrganization({ onMade }: { onMade: () => void }) {
  const t = useTranslator();
  const { run, pending, error } = useServiceAction();
  const [name, setName] = useState("");
  const [made, setMade] = useState<string | null>(null);
  const create = async () => {
    const chosen = name.trim();
    setMade(null);
    if (await run((c) => c.workspaces.createOrganization({ name: chosen }))) {
      setMade(t("settings.orgReady", chosen));
      setName("");
      onMade();
    }
  };
  return (
    <Group title={t("settings.newOrganization")} description={t("settings.newOrganizationHint")}>
      <Row id="new-organization" label={t("settingsIndex.workspaces.new-organization")} hint={made} error={error}>
        <input
          aria-label={t("settings.organizationName")}
          value={name}
          maxLength={ORGANIZATION_NAME_MAX}
          onChange={(e) => setName(e.target.value)}
          className="h-8 w-48 rounded-control border border-line bg-card px-2 text-meta"
        />
        <Button tone="primary" disabled={name.trim() === "" || pending} onClick={() => void create()}>
          {t("settings.create")}
        </Button>
      </Row>
    </Group>
  );
}

export function WorkspacesSection() {
  const t = useTranslator();
  const { result, reload, set } = useCachedData<Workspace[]>("workspaces.list", (c) => c.workspaces.list() as Promise<Workspace[]>);
  if (result.state !== "ready") {
    return (
      <Group title={t("settingsIndex.workspaces.personal")}>
        {result.state === "loading" ? <RowSkeleton /> : <LoadFailure refused={result.state === "refused" ? t("shared.notAvailable") : undefined} onRetry={reload} />}
      </Group>
    );
  }
  const personal = result.data.find((w) => w.organizationId === null);
  const organizations = result.data.filter((w): w is Workspace & { organizationId: string } => w.organizationId !== null);
  return (
    <>
      <Group title={t("settingsIndex.workspaces.personal")}>
        <Row id="personal" label={t("settings.personalWorkspace")} hint={t("settings.personalHint")}>
          {personal?.active ? <span className="text-meta text-soft">{t("settings.active")}</span> : null}
        </Row>
      </Group>
      {organizations.map((w) => (
        <Organization key={w.organizationId} workspace={w} onLeft={() => set((list) => list.filter((x) => x.organizationId !== w.organizationId))} />
      ))}
      <NewOrganization onMade={reload} />
    </>
  );
}
