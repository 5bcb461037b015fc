interface ImportMetaEnv {
  readonly ZUVO_API_HOST?: string;
  readonly ZUVO_WEBSITE_HOST?: string;
  readonly ZUVO_ERROR_REPORT_HOST?: string;
  readonly ZUVO_ERROR_REPORT_KEY?: string;
  readonly ZUVO_OBJECT_STORAGE_DOMAIN?: string;
}
