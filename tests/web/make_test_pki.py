"""Makes the test certificates in a folder: a CA, a server certificate for 127.0.0.1, and two
client certificates (one as PKCS#12 with a password and as one PEM with its key, one as a PEM
certificate with a sibling .key file). Valid from a day ago for a month, in UTC."""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def name(common, org="Kestrix Test"):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, org),
                      x509.NameAttribute(NameOID.COMMON_NAME, common)])


def issue(subject, key, issuer, issuer_key, ca=False, server=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if server:
        builder = builder.add_extension(x509.SubjectAlternativeName(
            [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]),
            critical=False).add_extension(
            x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    elif not ca:
        builder = builder.add_extension(
            x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def main(folder, password):
    os.makedirs(folder, exist_ok=True)
    write = lambda file, data: open(os.path.join(folder, file), "wb").write(data)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = issue(name("Kestrix Test CA"), ca_key, name("Kestrix Test CA"), ca_key, ca=True)
    write("ca.pem", pem(ca))
    server_key = ec.generate_private_key(ec.SECP256R1())
    write("server.pem", pem(issue(name("127.0.0.1"), server_key, ca.subject, ca_key, server=True)))
    write("server.key", pem_key(server_key))
    one_key = ec.generate_private_key(ec.SECP256R1())
    one = issue(name("Kestrix Client One"), one_key, ca.subject, ca_key)
    write("client-one.p12", pkcs12.serialize_key_and_certificates(
        b"client-one", one_key, one, [ca],
        serialization.BestAvailableEncryption(password.encode("utf-8"))))
    write("client-one.pem", pem(one) + pem_key(one_key))
    two_key = ec.generate_private_key(ec.SECP256R1())
    write("client-two.crt", pem(issue(name("Second Client", "Other Org"), two_key, ca.subject, ca_key)))
    write("client-two.key", pem_key(two_key))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "")
