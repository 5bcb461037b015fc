// Where the folder dialog shows: mounted once by the frame; the dialog's code is fetched the first
// time one is asked for. A failure inside it closes it and says so.
import { ErrorBoundary } from "../failure/boundary";
import { useFailureToast } from "../failure/window-errors";
import { useFrame } from "../frame/overlays";
import { lazyScreen } from "../shell/lazy-screen";
import { folderDialog, useFolderDialogRequest } from "./controller";

const FolderDialog = lazyScreen(() => import("./dialog").then((m) => m.FolderDialog));

export function FolderDialogHost() {
  const request = useFolderDialogRequest();
  const frame = useFrame();
  const showFailure = useFailureToast();
  if (!request) return null;
  return (
    <ErrorBoundary
      name="folders"
      fallback="quiet"
      onCatch={() => {
        folderDialog.close();
        showFailure();
      }}
    >
      <FolderDialog request={request} workspaceId={request.workspaceId ?? frame?.workspaceId ?? "personal"} />
    </ErrorBoundary>
  );
}
