// Turning what the window reports (an uncaught error, an unhandled
// rejection) into what the error screen shows.

export const DEFAULT_ERROR_MESSAGE = 'An unexpected error occurred';

// An uncaught error: the error object (or one made from the event's text)
// and, as extra information, the file that raised it.
export function fromErrorEvent(event) {
  const error = event.error instanceof Error ? event.error : new Error(event.error ?? event.message ?? '');
  return { error, info: { filename: event.filename ?? '' } };
}

// An unhandled rejection becomes an error whose message is the reason as
// text (an error object reads "TypeError: message").
export function fromRejection(reason) {
  const text = reason === undefined || reason === null ? '' : String(reason);
  return new Error(text === '' ? 'Unhandled promise rejection' : text);
}

export function screenState(error) {
  return {
    message: (error && error.message) || DEFAULT_ERROR_MESSAGE,
    stack: (error && typeof error.stack === 'string' && error.stack) || '',
  };
}
