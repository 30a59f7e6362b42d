"""The agent core's tenant settings and local encryption under /api/mms, as
the enhanced-security client meets them.

  GET  /api/mms/tenant_settings/enhanced_security
       200 {"enabled": <the switch>}; the switch is any JSON text, false at start
  POST /api/mms/local_encryption                   {"password": text}
       stores the password; 200 with an empty body, 400 when the body has none
  POST /api/mms/local_encryption/validate_password {"password": text}
       200 {"is_password_valid", "complexity", "weaknesses"} by this peer's
       own rule: fewer than 8 characters is short; each missing class
       (upper, lower, digit, other) is a weakness; no weakness and 12 or more
       characters is strong, at most one weakness (not short) satisfactory,
       else weak; valid unless short or weak.
Controls:
  POST /peer/mms?enabled=<JSON text>  the switch's value as sent
  GET  /peer/mms-password             the stored password ("" when none)
Scripted statuses and bodies for these paths come from /peer/fault.
"""

import json
import threading

PREFIX = "/api/mms/"


class Mms:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.enabled = b"false"
            self.password = None

    def control(self, path, query):
        """(status, body) of a control, or None when `path` is not one."""
        if path == "/peer/mms":
            text = query.get("enabled", [None])[0]
            if text is None:
                return 400, b"enabled needed"
            with self.lock:
                self.enabled = text.encode()
            return 200, b"ok"
        if path == "/peer/mms-password":
            with self.lock:
                stored = self.password
            return 200, (stored or "").encode()
        return None

    def serve(self, method, path, body):
        """(status, body) of a request under /api/mms/."""
        if path == "/api/mms/tenant_settings/enhanced_security" and method == "GET":
            with self.lock:
                enabled = self.enabled
            return 200, b'{"enabled": ' + enabled + b"}"
        if path in ("/api/mms/local_encryption", "/api/mms/local_encryption/validate_password") \
                and method == "POST":
            password = self._password(body)
            if password is None:
                return 400, b'{"domain": "MMS", "code": "BadRequest"}'
            if path.endswith("/validate_password"):
                return 200, json.dumps(rate(password)).encode()
            with self.lock:
                self.password = password
            return 200, b""
        return 404, b'{"domain": "MMS", "code": "NotFound"}'

    @staticmethod
    def _password(body):
        try:
            value = json.loads(body.decode("utf-8")).get("password")
        except (ValueError, AttributeError, UnicodeDecodeError):
            return None
        return value if isinstance(value, str) else None


def rate(password):
    weaknesses = []
    if len(password) < 8:
        weaknesses.append("shortPassword")
    if not any(c.isupper() for c in password):
        weaknesses.append("upperCaseLetterIsAbsent")
    if not any(c.islower() for c in password):
        weaknesses.append("lowerCaseLetterIsAbsent")
    if not any(c.isdigit() for c in password):
        weaknesses.append("base10DigitIsAbsent")
    if all(c.isalnum() for c in password):
        weaknesses.append("nonAlphaNumericIsAbsent")
    short = "shortPassword" in weaknesses
    if not weaknesses and len(password) >= 12:
        complexity = "strong"
    elif len(weaknesses) <= 1 and not short:
        complexity = "satisfactory"
    else:
        complexity = "weak"
    return {"is_password_valid": not short and complexity != "weak", "complexity": complexity,
            "weaknesses": weaknesses}
