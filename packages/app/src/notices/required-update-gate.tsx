// The full-window gate of a required update: shown while the ready update is required and no
// recording runs, with everything else on the page made inert. It cannot be dismissed; a
// recording that starts hides it until the recording ends.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { downloadLabel, subscriptions, type NoticeHost, type UpdateInfo } from "./host";

export function RequiredUpdateGate({ host }: { host: NoticeHost }) {
  const shell = host.inShell();
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [recording, setRecording] = useState(true);
  const [installing, setInstalling] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const gate = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!shell) return;
    let live = true;
    // The start-up reads apply only when no event told the newer truth first.
    let updateEvent = false;
    let recorderEvent = false;
    const subs = subscriptions();
    subs.add(
      host.onUpdateReady((u) => {
        updateEvent = true;
        setUpdate(u);
      }),
    );
    subs.add(
      host.listenRecorder({
        started: () => {
          recorderEvent = true;
          setRecording(true);
        },
        stopped: () => {
          recorderEvent = true;
          setRecording(false);
        },
        status: () => undefined,
      }),
    );
    host.updateStatus().then(
      (u) => {
        if (live && !updateEvent) setUpdate(u);
      },
      () => undefined,
    );
    host.recordingStatus().then(
      (status) => {
        if (live && !recorderEvent) setRecording(status != null);
      },
      () => {
        if (live && !recorderEvent) setRecording(false);
      },
    );
    return () => {
      live = false;
      subs.close();
    };
  }, [host, shell]);

  const shown = shell && update?.required === true && !recording;

  // Everything else in the body goes inert while the gate shows; what was inert already stays so.
  useLayoutEffect(() => {
    if (!shown) return;
    const made: Element[] = [];
    for (const child of Array.from(document.body.children)) {
      if (child === gate.current || child.hasAttribute("inert")) continue;
      child.setAttribute("inert", "");
      made.push(child);
    }
    return () => {
      for (const child of made) child.removeAttribute("inert");
    };
  }, [shown]);

  useEffect(() => {
    if (shown) button.current?.focus({ preventScroll: true });
  }, [shown, failed]);

  if (!shown || !update) return null;

  const label = downloadLabel(host);
  // After a failure the button opens the download page; a build without a website offers the
  // install again instead.
  const onClick = () => {
    if (failed !== null && label) {
      void host.openDownloadPage().catch(() => undefined);
      return;
    }
    setInstalling(true);
    host.installUpdate().catch((error: unknown) => {
      setInstalling(false);
      setFailed(String(error));
    });
  };
  const buttonText = installing ? "Updating…" : failed !== null && label ? label : "Restart to update";

  return createPortal(
    <div
      ref={gate}
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="required-update-title"
      data-required-update=""
      className="fixed inset-0 z-[2147483600] bg-chrome text-fg"
    >
      <div data-drag-region="" className="absolute inset-x-0 top-0 h-[2.5rem]" />
      <div className="flex h-full items-center justify-center p-6">
        <div className="flex w-full max-w-[26rem] flex-col items-start gap-3">
          <h1 id="required-update-title" className="m-0 text-[20px] leading-[26px] font-semibold">
            {failed !== null ? "The update didn't install" : "Update Zuvo to keep using it"}
          </h1>
          {failed !== null ? (
            <>
              {host.websiteHost ? (
                <p className="m-0 text-[14px] leading-[20px] text-soft">
                  Download Zuvo again from {host.websiteHost} and open it. Your recordings stay as they are.
                </p>
              ) : null}
              <p data-install-error="" className="m-0 text-[12px] leading-[16px] text-muted select-text">
                {failed}
              </p>
            </>
          ) : (
            <p className="m-0 text-[14px] leading-[20px] text-soft">
              This version no longer works with Zuvo's service. Zuvo {update.version} is downloaded: updating takes a
              few seconds and restarts Zuvo. Your recordings stay as they are.
            </p>
          )}
          <button
            ref={button}
            type="button"
            disabled={installing}
            className="press mt-2 h-9 rounded-pill bg-primary px-4 text-label font-medium text-on-primary shadow-primary disabled:opacity-50"
            onClick={onClick}
          >
            {buttonText}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
