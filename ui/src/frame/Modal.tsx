export { Modal, type ModalProps } from "../kit/Modal";
