import { afterAll, describe, expect, it } from "vitest";
import { localDateTime, localTime } from "./local-time";

// Times are kept in UTC and shown in the till's zone (one zone for the
// whole file: the engine reads the zone once per format).
describe("local time", () => {
  const zone = process.env.TZ;
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ["Europe/Paris", "2027-01-02T09:02:00.000Z", "10:02", "2027-01-02 10:02", "02/01/2027 10:02"],
    ["Europe/Paris", "2026-07-14T22:30:00.000Z", "00:30", "2026-07-15 00:30", "15/07/2026 00:30"],
    ["Europe/Paris", "2027-03-28T00:59:00.000Z", "01:59", "2027-03-28 01:59", "28/03/2027 01:59"],
    ["Europe/Paris", "2027-03-28T01:00:00.000Z", "03:00", "2027-03-28 03:00", "28/03/2027 03:00"],
  ])("in %s, %s", (tz, iso, time, dateTime, french) => {
    process.env.TZ = tz;
    expect(localTime(iso)).toBe(time);
    expect(localDateTime(iso)).toBe(dateTime);
    expect(localDateTime(iso, "fr-FR")).toBe(french);
  });

  it("leaves text that is no time as it is", () => {
    expect(localTime("soon")).toBe("soon");
    expect(localDateTime("")).toBe("");
  });
});
