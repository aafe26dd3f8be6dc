// Append-only audit log of login attempts.

export interface AuditEntry {
  user: string;
  ok: boolean;
  at: Date;
}

// [impl->REQ-AUDIT-001]
export class AuditLog {
  private readonly items: AuditEntry[] = [];

  record(user: string, ok: boolean): void {
    this.items.push({ user, ok, at: new Date() });
  }

  entries(): readonly AuditEntry[] {
    return this.items;
  }
}
