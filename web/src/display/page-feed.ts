// The feed of a till window: publishes to the customer display through the
// page's local storage and broadcast channel, and takes payment states from
// "vokar:cfd" window events. The selling screens give it the sale and the
// shop (setSale, setShop) or take it over (setOwned).
import { DisplayFeed } from "./feed";
import { pageChannel, pageStorage } from "./shared";

let feed: DisplayFeed | null = null;

// The feed of this window, started on first use.
export function tillDisplayFeed(): DisplayFeed {
  if (feed) return feed;
  const started = new DisplayFeed({ storage: pageStorage(), channel: pageChannel() });
  started.listenTo(window);
  started.start();
  window.addEventListener("pagehide", () => started.stop());
  feed = started;
  return started;
}
