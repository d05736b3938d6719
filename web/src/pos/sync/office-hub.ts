// The kitchen hub's registration when the till is enrolled with a back
// office: the hub's addresses go there (with the till's credential), and
// the answer carries the branch key the back office holds, which the hub
// then runs with, and the branch's waiters' devices (office-waiters.ts).
// A till without a back office registers as before.
import type { RegistrationServer } from "../../hub/till/hub-host";
import type { Transport } from "../../hub/device/transport";
import type { OfficeClient, OfficeLink } from "./office";
import type { OfficeWaiters } from "./office-waiters";

export const HUB_REGISTRATION_PATH = "/api/v1/sync/hub";

export class OfficeHubRegistration implements RegistrationServer {
  private link: OfficeLink | null = null;

  constructor(
    private readonly client: Pick<OfficeClient, "link">,
    // The host's HTTP client, which reaches the back office once enrolled.
    private readonly send: Transport,
    private readonly otherwise: RegistrationServer,
    readonly answered?: (at: number) => void,
    private readonly waiters?: Pick<OfficeWaiters, "keep">,
  ) {}

  // The back office's waiters' devices, kept for the till's manager to assign.
  readonly keepAnswer = async (answer: Readonly<Record<string, unknown>>, shopId: string, branchId: string): Promise<boolean> => {
    if (!this.link || !this.waiters) return false;
    return this.waiters.keep(shopId, branchId, answer.waiters);
  };

  // Reads the till's link again (after an enrolment or an unlink).
  async refresh(): Promise<void> {
    this.link = await this.client.link().catch(() => null);
  }

  get hubDetails(): boolean {
    return this.link !== null;
  }

  get url(): string | null {
    return this.link ? this.link.server + HUB_REGISTRATION_PATH : this.otherwise.url;
  }

  readonly transport: Transport = (url, request) => {
    const link = this.link;
    if (!link || url !== link.server + HUB_REGISTRATION_PATH) return this.otherwise.transport(url, request);
    return this.send(url, { ...request, headers: { ...request.headers, Authorization: `Bearer ${link.credential}` } });
  };
}
