import { describe, expect, it } from "vitest";
import { SERVER_FRESH_MS, ServerContact } from "./server-contact";

describe("the last contact with the product's server", () => {
  it("is online only while a configured server answered within the last minute", () => {
    let now = 1_000_000;
    let configured = true;
    const contact = new ServerContact(() => configured, () => now);
    expect(contact.online()).toBe(false); // never answered
    contact.answered();
    expect(contact.online()).toBe(true);
    now += SERVER_FRESH_MS - 1;
    expect(contact.online()).toBe(true);
    now += 1;
    expect(contact.online()).toBe(false);
    contact.answered(now - 10);
    contact.answered(now - 5_000); // an older answer reported late changes nothing
    expect(contact.lastAnswer).toBe(now - 10);
    expect(contact.online()).toBe(true);
    configured = false;
    expect(contact.online()).toBe(false);
    configured = true;
    contact.answered(now + 10 * SERVER_FRESH_MS); // before the clock was set back
    expect(contact.online()).toBe(false);
    contact.answered(now);
    expect(contact.online()).toBe(true);
  });
});
