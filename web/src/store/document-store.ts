// What both flavours of the store share: opening once (a failed opening is
// retried by the next use), the store lineage, reads, and transactions
// chained so that one ends before the next begins.
import { newId } from "../lib/ids";
import { LocalStoreNotReadyError } from "./errors";
import { BIRTH_KEY, ensureLineage } from "./lineage";
import type { TableName } from "./schema";
import { type Engine, engineReads, runTransaction } from "./transaction";
import type { Doc, Filter, Lineage, LocalStore, LocalStoreInfo, LocalStoreTransaction, MirrorStorage } from "./types";

export interface StoreOptions {
  // Where the lineage mirror is kept; the page's localStorage by default,
  // none when there is no such object (null: none).
  localStorage?: MirrorStorage | null;
  // This device's id, written into a new store's birth record; a random id
  // by default.
  deviceId?: string;
}

function pageStorage(): MirrorStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null; // access refused (storage disabled)
  }
}

export abstract class DocumentStore implements LocalStore {
  protected readonly mirror: MirrorStorage | null;
  protected readonly deviceId: string;
  private connecting: Promise<Engine> | null = null;
  private opening: Promise<Engine> | null = null;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(options: StoreOptions = {}) {
    this.mirror = options.localStorage === undefined ? pageStorage() : options.localStorage;
    this.deviceId = options.deviceId ?? newId();
  }

  // Connects and brings the schema up to date.
  protected abstract connect(): Promise<Engine>;

  // Further opening steps after the lineage (the desktop store moves old
  // browser data here).
  protected afterOpen(_engine: Engine): Promise<void> {
    return Promise.resolve();
  }

  // The sentence with which transactions are refused, or null when ready.
  protected notReady(): string | null {
    return null;
  }

  abstract info(): Promise<LocalStoreInfo>;

  // Whether the opening steps after connecting (the lineage, afterOpen)
  // may write `table`: its reads wait for them.
  protected openingWrites(table: TableName): boolean {
    return table === "meta";
  }

  protected engine(): Promise<Engine> {
    this.opening ??= this.open().catch((error: unknown) => {
      this.opening = null;
      throw error;
    });
    return this.opening;
  }

  // Connected with the schema up to date, before the further opening steps.
  private connected(): Promise<Engine> {
    this.connecting ??= this.connect().catch((error: unknown) => {
      this.connecting = null;
      throw error;
    });
    return this.connecting;
  }

  private async open(): Promise<Engine> {
    const engine = await this.connected();
    await ensureLineage(engine, this.mirror, this.deviceId);
    await this.afterOpen(engine);
    return engine;
  }

  // A read of a table the opening steps never write goes ahead once the
  // schema is up to date: at start the sell screen's catalogue and cart do
  // not wait for the lineage's and the old data's round trips to the host.
  private reading(table: TableName): Promise<Engine> {
    return this.openingWrites(table) ? this.engine() : this.connected();
  }

  async get<T extends Doc = Doc>(table: TableName, key: string): Promise<T | null> {
    return engineReads(await this.reading(table)).get<T>(table, key);
  }

  async query<T extends Doc = Doc>(table: TableName, filter: Filter): Promise<T[]> {
    return engineReads(await this.reading(table)).query<T>(table, filter);
  }

  async count(table: TableName, filter: Filter): Promise<number> {
    return engineReads(await this.reading(table)).count(table, filter);
  }

  transact<R>(fn: (tx: LocalStoreTransaction) => R | Promise<R>): Promise<R> {
    return this.chained(async (engine) => {
      const refusal = this.notReady();
      if (refusal !== null) throw new LocalStoreNotReadyError(refusal);
      return runTransaction(engine, fn);
    });
  }

  // The birth record of this database: the device that created it and its
  // generation.
  async lineage(): Promise<Lineage | null> {
    const doc = await this.get("meta", BIRTH_KEY);
    return doc && typeof doc.id === "string" ? { id: doc.id, generation: doc.generation as number } : null;
  }

  // Runs `step` after every transaction before it has ended.
  protected chained<R>(step: (engine: Engine) => Promise<R>): Promise<R> {
    const run = this.chain.then(async () => step(await this.engine()));
    this.chain = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }
}
