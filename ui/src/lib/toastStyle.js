// The four looks of a toast: its colour at 10% behind, at 20% for the
// border, the icon in the colour, the text in its foreground colour. Any
// other type looks like "info".
const STYLES = {
  success: { kind: 'success', box: 'bg-success/10 border-success/20', icon: 'text-success', text: 'text-success-foreground' },
  error: { kind: 'error', box: 'bg-destructive/10 border-destructive/20', icon: 'text-destructive', text: 'text-destructive-foreground' },
  warning: { kind: 'warning', box: 'bg-warning/10 border-warning/20', icon: 'text-warning', text: 'text-warning-foreground' },
  info: { kind: 'info', box: 'bg-primary/10 border-primary/20', icon: 'text-primary', text: 'text-primary-foreground' },
};

export const toastStyle = (type) => (Object.hasOwn(STYLES, type) ? STYLES[type] : STYLES.info);
