// What changes on every poll of the register table (raw values, processed
// values, highlights) reaches its rows here rather than through their
// inputs. A poll then walks none of the rows' inputs: only the rows that
// follow the values (those in view, with no dialog over the page) take them,
// and a row that starts following takes them at once.

/** What the row at `index` shows of the table's live values. */
export function rowValues({ sessionId, start, values, processed, highlighted }, index) {
  const address = start + index;
  return {
    raw: values?.[index],
    processed: processed?.[address],
    lit: highlighted?.has(`${sessionId}:${address}`) ?? false,
  };
}

export const sameRowValues = (a, b) => a.raw === b.raw && a.processed === b.processed && a.lit === b.lit;

/**
 * The table's live values: `set` takes each new state ({ sessionId, start,
 * values, processed: address -> record, highlighted: "sessionId:address"
 * keys }) and calls every follower; `at(index)` is a row's share of it.
 */
export function createLiveRows() {
  let state = { sessionId: null, start: 0, values: [], processed: {}, highlighted: new Set() };
  const followers = new Set();
  return {
    set(next) {
      state = next;
      for (const follower of [...followers]) follower();
    },
    at: (index) => rowValues(state, index),
    /** Calls `follower()` after each `set` until the returned function is called. */
    follow(follower) {
      followers.add(follower);
      return () => followers.delete(follower);
    },
  };
}
