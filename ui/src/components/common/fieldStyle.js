// Compact form fields of the views (device form, scanner form): Tailwind
// classes kept in one place so the views look alike.
export const FIELD_LABEL = 'mb-1.5 block text-sm font-medium text-foreground';
export const FIELD_HINT = 'mt-1 text-xs text-muted-foreground';
export const FIELD_MESSAGE = 'mt-1 text-xs text-destructive';

/** A text or number field; its border turns red while its check fails. */
export const field = (invalid = false) =>
  'w-full min-w-0 rounded-md border bg-input px-3 py-2 text-sm text-foreground focus:outline-2 focus:outline-offset-1 focus:outline-primary disabled:opacity-60 ' +
  (invalid ? 'border-destructive' : 'border-border');
