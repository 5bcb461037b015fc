interface ImportMetaEnv {
  readonly ZUVO_API_HOST?: string;
  readonly ZUVO_WEBSITE_HOST?: string;
  readonly ZUVO_ERROR_REPORT_HOST?: string;
  readonly ZUVO_ERROR_REPORT_KEY?: string;
  readonly ZUVO_OBJECT_STORAGE_DOMAIN?: string;
  readonly ZUVO_STT_REALTIME_HOST?: string;
}

/** Whether the page comes from the development server (set by the build). */
declare const __ZUVO_DEV_SERVER__: boolean;
