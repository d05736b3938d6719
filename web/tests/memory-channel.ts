// Broadcast channels for Node tests of the display feed: every member gets
// what another member posts (never its own messages), in order, at once.
// Structured clone as a real channel does, so no object is shared.
import type { FeedChannel } from "../src/display/shared";

export interface ChannelHub {
  join(): FeedChannel;
  // Every message posted so far.
  readonly posted: unknown[];
}

export function channelHub(): ChannelHub {
  const members = new Set<{ handlers: Set<(message: unknown) => void> }>();
  const posted: unknown[] = [];
  return {
    posted,
    join() {
      const me = { handlers: new Set<(message: unknown) => void>() };
      members.add(me);
      return {
        post(message) {
          posted.push(message);
          for (const other of [...members]) {
            if (other === me) continue;
            for (const handler of [...other.handlers]) handler(structuredClone(message));
          }
        },
        listen(handler) {
          me.handlers.add(handler);
          return () => me.handlers.delete(handler);
        },
        close() {
          members.delete(me);
        },
      };
    },
  };
}
