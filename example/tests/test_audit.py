"""Integration tests for the audit log."""

import unittest

from audit import AuditLog


class AuditLogTest(unittest.TestCase):
    # [int->REQ-AUDIT-001]
    def test_every_attempt_is_logged(self):
        log = AuditLog()
        log.record("alice", ok=False)
        log.record("alice", ok=True)
        self.assertEqual(len(log.entries()), 2)

    # [unit->REQ-login-001]
    def test_entries_start_empty(self):
        self.assertEqual(AuditLog().entries(), [])


if __name__ == "__main__":
    unittest.main()
