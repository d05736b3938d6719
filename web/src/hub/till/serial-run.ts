// A job that never runs twice at once: a request while it runs causes
// exactly one more run after it, however many requests came meanwhile.
export interface SerialRun {
  // Runs the job now, or once more after the current run; resolves when
  // the run that covers this request has ended.
  request(): Promise<void>;
  readonly running: boolean;
}

export function serialRun(job: () => Promise<void>, onError: (error: unknown) => void = () => {}): SerialRun {
  let current: Promise<void> | null = null;
  let again: Promise<void> | null = null;
  const runOnce = async () => {
    try {
      await job();
    } catch (error) {
      onError(error);
    }
  };
  const start = (): Promise<void> => {
    current = runOnce().finally(() => {
      current = null;
    });
    return current;
  };
  return {
    request() {
      if (!current) return start();
      again ??= current.then(() => {
        again = null;
        return start();
      });
      return again;
    },
    get running() {
      return current !== null;
    },
  };
}
